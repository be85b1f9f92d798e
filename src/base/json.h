#pragma once
// The one JSON writer of the reports: two-space indent, members in the order
// they were added (use nlohmann::json, which sorts, for maps in key order),
// "<", ">" and "&" escaped as \u003c \u003e \u0026, invalid UTF-8 replaced,
// floating-point numbers in their shortest round-trip form without ".0".
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

namespace kf {

using Json = nlohmann::ordered_json;

std::string toJson(const Json& value);            // no trailing line feed
std::string toJson(const nlohmann::json& value);  // keys in alphabetical order
std::string formatFloat(double v);                // 449.99999999999994, 450, 1e-07
// A list of texts that is written as [] when empty (never null).
Json stringList(const std::vector<std::string>& items);

}  // namespace kf
