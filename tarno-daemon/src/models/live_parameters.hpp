#pragma once
// How Live presents its own devices' parameters beyond their element names:
// the names it lists a parameter below a device's top level under ("2 Gain
// A" for EQ Eight's Bands.1/ParameterA/Gain, "Ve Attack" for a Simpler's
// amplitude envelope), and the unit it shows a value in where the set
// stores another ("50 %" for a Dry/Wet of 0.5). Pure lookups, safe on any
// thread.

#include <string>
#include <string_view>

#include "models/ast.hpp"

namespace tarno::models {

// Live's name for the parameter at `path` below a device stored as
// `device_element`: the element names from the device down, '/' between
// them ("Operator.0/Envelope/AttackTime" is "Ae Attack"). Where Live's own
// name is not known, the parameter's words with those of the parts of the
// device it sits in ("Player Reverse").
std::string nested_parameter_name(std::string_view device_element, std::string_view path);

// The unit a value is shown in. Plain keeps the number as the set stores
// it; Percent shows a fraction (0.5) as Live does ("50 %"); Decibel a
// linear gain (0.5) in dB ("-6.02 dB").
enum class ParamUnit { Plain, Percent, Decibel };

// The wire word: "percent", "db"; empty for Plain.
std::string_view to_string(ParamUnit unit);

// The unit Live shows a built-in device's own parameter in, where the set
// stores it otherwise and the unit is known: Dry/Wet and Feedback (stored
// 0 to 1) in %, a Compressor's or Gate's threshold and Utility's gain
// (linear gain, value_in_current_unit) in dB. Plain for everything else,
// plug-ins' parameters and values that do not fit the stored range among
// them.
ParamUnit parameter_unit(const Device& device, const DeviceParam& param, double from, double to);

// The parameter's value in the unit the Lives of today store it in, where
// an older Live stored it in another: Live 8 and 9 keep Utility's gain in
// dB, which reads as the factor a later Live writes for it (0 dB is 1).
// Any other value as the set stores it.
double value_in_current_unit(const Device& device, const DeviceParam& param);

}  // namespace tarno::models
