// The value total of a bibliographic database (maintenance item V): the money values of all
// live records added up. A record's value text is its Value field as typed (at most six
// characters, such as 12.50 or $9.95); every "$" is removed, the rest cut to six characters
// and its trailing blanks removed, and it counts when the whole text is a decimal number
// (optional sign, digits, optional point and fraction, optional exponent). A record whose
// value is empty or not a number (1,000) is counted but adds nothing. The total is a double:
// fifteen significant digits, more than the eleven the screen needs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "store/isam.h"
#include "store/lock_retry.h"

namespace tomo::import {

// The number a Value field stands for, or nothing when it is empty or not a number.
std::optional<double> ValueOf(std::string_view value_field);

// The total with two decimals, right-aligned in at least six characters ("  0.00").
std::string FormatTotal(double total);

struct ValueTotal {
  std::int32_t records = 0;  // live records examined
  double total = 0;
  int error = 0;  // the store's error number of a failed read, or 0
};

// Called for each live record before its value is added: its number, its Value field as
// stored and the total so far.
using ValueShown = std::function<void(store::RecNo n, const std::string& value, double total)>;

// Reads slots 1 .. RecordSlots - 1 with the refresh (NoLockCheck false), the slot count and
// each read that meets another station's lock repeated under retry, and adds the values of the live ones. A read
// that fails otherwise, or a lock given up on, ends the walk with its error number.
ValueTotal TotalValues(store::Fileblock* fb, store::LockRetry& retry,
                       const ValueShown& shown = nullptr);

}  // namespace tomo::import
