#pragma once
// The typing page's help text; also what -h shows.
#include <string>
#include <vector>

namespace kf::keyferry {

const std::vector<std::string>& helpLines();
// The lines joined with carriage return and line feed.
std::string helpText();

}  // namespace kf::keyferry
