// The progress display's rate: the terminal sees a long operation's screen at its first step,
// then at most once per interval, and at once at its end.
#include "ui/progress.h"

#include <gtest/gtest.h>

#include <string>

#include "ui/console.h"
#include "ui/scripted_display.h"

namespace tomo::ui {
namespace {

// Counts the screens the terminal is sent and keeps the last one.
class CountingDisplay : public ScriptedDisplay {
 public:
  void Flush(Screen& screen) override {
    ++flushes;
    ScriptedDisplay::Flush(screen);
  }
  int flushes = 0;
};

TEST(ProgressRefresh, SendsAtTheFirstStepThenOncePerIntervalAndAtTheEnd) {
  CountingDisplay display;
  Console console(&display);
  std::int64_t now = 1000;
  ProgressRefresh refresh(
      console, [&now] { return now; }, 80);
  struct Step {
    std::int64_t advance;  // ms since the step before
    bool sent;
  };
  const Step steps[] = {{0, true}, {10, false}, {69, false}, {1, true},  {79, false},
                        {1, true}, {500, true}, {0, false},  {80, true}, {-5, false}};
  int expected = 0;
  int i = 0;
  for (const Step& s : steps) {
    now += s.advance;
    console.screen().Write(1, 1, "step " + std::to_string(i), 0x07);
    refresh.Tick();
    if (s.sent) ++expected;
    EXPECT_EQ(display.flushes, expected) << "step " << i;
    ++i;
  }
  EXPECT_EQ(display.shown().Line(1).substr(0, 6), "step 8");  // the last step sent
  refresh.Now();  // the end is always shown, however soon after the last send
  EXPECT_EQ(display.flushes, expected + 1);
  EXPECT_EQ(display.shown().Line(1).substr(0, 6), "step 9");
  EXPECT_EQ(refresh.sends(), expected + 1);
}

TEST(ProgressRefresh, AThousandStepsInOneIntervalAreSentOnce) {
  CountingDisplay display;
  Console console(&display);
  std::int64_t now = 0;
  ProgressRefresh refresh(console, [&now] { return now; });
  for (int n = 0; n < 1000; ++n) {
    refresh.Tick();
    if (n % 100 == 99) now += 7;  // 70 ms in all: still within the first interval
  }
  EXPECT_EQ(display.flushes, 1);
  now += 10;
  refresh.Tick();
  EXPECT_EQ(display.flushes, 2);
}

}  // namespace
}  // namespace tomo::ui
