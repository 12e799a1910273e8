// The command-line tools' shared argument and password handling.
#include "tools/command_line.h"

#include <cstdio>
#include <fstream>

#include "core/task_message.h"

namespace tools {

// Walks the arguments one word at a time, prints refusals, and reads a password's first line,
// wiping it when refused.
bool next_word(CommandLine& line, std::string& word)
{
    // `at` starts on the program's name, so argc 3 yields argv[1], argv[2], then false with `word`
    // untouched.
    if (line.at + 1 >= line.argc)
        return false;
    word = line.argv[++line.at];
    return true;
}

int refuse(const char* tool, const std::string& text)
{
    std::fprintf(stderr, "%s: %s\n", tool, text.c_str());
    return 2;
}

void wipe(std::string& text)
{
    // Volatile keeps these writes from being dropped as dead stores before the clear.
    volatile char* p = text.data();
    for (std::size_t i = 0; i < text.size(); ++i)
        p[i] = 0;
    text.clear();
}

std::string read_password_file(const std::string& file, std::string& problem)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        problem = "cannot read the password file " + file;
        return {};
    }
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.empty())
        problem = "the password file " + file + " holds no password";
    else if (line.size() > core::kPasswordSize - 1)
        problem = "a password has at most " + std::to_string(core::kPasswordSize - 1) + " characters";
    // `problem` must come in empty: leftover text would wipe a good password too.
    if (!problem.empty())
        wipe(line);
    return line;
}

}  // namespace tools
