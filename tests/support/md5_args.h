#pragma once
// The cases of tests/data/md5_args.txt: what an md5 argument reads as, the
// one grammar of `ferrycon verify -md5` and `unferry -m`.
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kf::test {

struct Md5ArgCase {
    std::string value;  // the argument
    std::string hash;   // the 32 digits read from it as given; empty: refused
    int line = 0;       // in the table, for messages
};

// The md5 of the file the cases are checked against ("x").
inline const std::string kMd5ArgFileData = "x";
inline const std::string kMd5ArgFileSum = "9dd4e461268c8034f5c8564e155c67a6";

inline std::vector<Md5ArgCase> md5ArgCases(const std::string& sourceDir) {
    const std::string file = sourceDir + "/tests/data/md5_args.txt";
    std::ifstream in(file);
    if (!in) throw std::runtime_error("cannot read " + file);
    std::vector<Md5ArgCase> cases;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (line.empty() || line[0] == '#') continue;
        const auto bad = [&](const char* why) {
            return std::runtime_error(file + ":" + std::to_string(number) + ": " + why);
        };
        if (line[0] != '"') throw bad("a case starts with a double quote");
        Md5ArgCase c;
        c.line = number;
        size_t i = 1;
        for (;; ++i) {
            if (i >= line.size()) throw bad("no closing double quote");
            const char ch = line[i];
            if (ch == '"') break;
            if (ch != '\\') {
                c.value += ch;
                continue;
            }
            if (++i >= line.size()) throw bad("an escape at the end of the line");
            const char* const from = "\\\"tnrvf";
            const char* const to = "\\\"\t\n\r\v\f";
            const auto k = std::string(from).find(line[i]);
            if (k == std::string::npos) throw bad("an unknown escape");
            c.value += to[k];
        }
        const auto at = line.find_first_not_of(' ', i + 1);
        if (at == i + 1 || at == std::string::npos) throw bad("no result after the value");
        const std::string result = line.substr(at);
        if (result != "refused") {
            if (result.size() != 32) throw bad("the result is 32 digits or \"refused\"");
            c.hash = result;
        }
        cases.push_back(std::move(c));
    }
    if (cases.empty()) throw std::runtime_error(file + " has no cases");
    return cases;
}

}  // namespace kf::test
