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
// linear gain (0.5) in dB ("-6.02 dB"); PercentAsStored and
// DecibelAsStored a number the set keeps in that unit already (50 is
// "50 %", -25 is "-25.0 dB").
enum class ParamUnit { Plain, Percent, Decibel, PercentAsStored, DecibelAsStored };

// The wire word: "percent", "db", "percent_as_stored", "db_as_stored";
// empty for Plain.
std::string_view to_string(ParamUnit unit);

// The unit Live shows a built-in device's own parameter in, where the
// number alone would not say it and the unit is known: Dry/Wet (Reverb's
// and Grain Delay's too) and Feedback (stored 0 to 1) in %; levels stored
// as linear gain in dB (a Compressor's or Gate's threshold, Utility's gain
// (value_in_current_unit), EQ Three's gains, Filter Delay's volumes, the outputs of
// Channel EQ, Drum Buss and Chorus-Ensemble, Collision's volume); levels
// the set keeps in dB already in dB (the Glue Compressor's threshold and
// makeup, the Limiter's gain and ceiling, a Compressor's output gain, a
// Gate's floor and return, Saturator's and Dynamic Tube's drive,
// Saturator's output, EQ Eight's and Multiband Dynamics' output gain);
// Overdrive's Dry/Wet (stored 0 to 100) in %. Plain for everything else,
// plug-ins' parameters and values that do not fit the stored range among
// them.
ParamUnit parameter_unit(const Device& device, const DeviceParam& param, double from, double to);

// The same for a parameter below a device's top level, at `path` as
// nested_parameter_name takes it: Operator's oscillator levels (stored as
// linear gain) in dB.
ParamUnit nested_parameter_unit(std::string_view device_element, std::string_view path);

// Live's label for a built-in device's own parameter stored as
// `param_element` where it is not the element's words (Reverb's MixDirect
// is "Dry/Wet", Auto Filter's Cutoff "Frequency"); empty where it is, or
// where Live's label is not known.
std::string_view top_parameter_label(std::string_view device_element, std::string_view param_element);

// The parameter's value in the unit the Lives of today store it in, where
// an older Live stored it in another: Live 8 and 9 keep Utility's gain in
// dB, which reads as the factor a later Live writes for it (0 dB is 1).
// Any other value as the set stores it.
double value_in_current_unit(const Device& device, const DeviceParam& param);

}  // namespace tarno::models
