// The gallery's demonstrations: one function per toolkit component, each run on a console
// and returning to the gallery menu when the user leaves the component.
#pragma once

#include <string>
#include <vector>

#include "ui/console.h"

namespace tomo::gallery {

struct GalleryOptions {
  std::string dir = ".";  // directory of the pick list
  std::string file;       // file of the browser (empty: the gallery writes a sample)
};

struct Demo {
  const char* item;  // menu text, hot letter between tildes
  void (*run)(ui::Console& console, const GalleryOptions& options);
};

// The demonstrations in menu order.
const std::vector<Demo>& Demos();
// Draws the gallery's background and status line.
void DrawBackground(ui::Console& console);

}  // namespace tomo::gallery
