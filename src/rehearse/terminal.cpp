#include "rehearse/terminal.h"

#include <utility>
#include <vector>

namespace kf::rehearse {

std::vector<std::string> shellWords(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || c == '\t') {
            if (inWord) words.push_back(std::exchange(word, {}));
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '\'') {
            const size_t end = line.find('\'', i + 1);
            word.append(line.substr(i + 1, end - i - 1));
            i = end == std::string_view::npos ? line.size() : end;
        } else if (c == '"') {
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                if (line[i] == '\\' && i + 1 < line.size() &&
                    std::string_view("$`\"\\").find(line[i + 1]) != std::string_view::npos)
                    ++i;
                word.push_back(line[i]);
            }
        } else if (c == '\\' && i + 1 < line.size()) {
            word.push_back(line[++i]);
        } else {
            word.push_back(c);
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

std::string damaged(std::string text) {
    if (!text.empty()) text.erase(text.size() / 2, 1);
    return text;
}

std::string plainFileName(std::string_view name) {
    while (name.starts_with("./") && name.size() > 2) name.remove_prefix(2);
    return std::string(name);
}

std::string vimFileOf(std::string_view line) {
    const auto words = shellWords(line);
    if (words.size() != 2 || words[0] != "vim" || words[1].empty()) return "";
    return plainFileName(words[1]);
}

}  // namespace kf::rehearse
