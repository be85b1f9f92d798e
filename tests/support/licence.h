#pragma once
// A licence-like text of 300 numbered lines: gzip + base64 types about half
// of it, so the route tests can tell the two routes apart.
#include <string>

#include <fmt/format.h>

namespace kf::test {

inline std::string licence() {
    std::string s;
    for (int i = 0; i < 300; ++i)
        s += fmt::format(
            "{:3}. Permission is hereby granted to use, copy and modify this file, provided "
            "that this notice stays.\n",
            i);
    return s;
}

}  // namespace kf::test
