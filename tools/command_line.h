// What the command-line tools share: walking their words, the refusal on
// stderr, and the password read from a file (never a command-line word).
#pragma once

#include <string>

namespace tools {

// The words of a command line after the program's name.
struct CommandLine {
    int argc = 0;
    char** argv = nullptr;
    int at = 0;  // the word last taken
};

// The next word (also an option's value); false at the end.
bool next_word(CommandLine& line, std::string& word);

// "<tool>: <text>" on stderr; returns the tools' exit status for a refused run (2).
int refuse(const char* tool, const std::string& text);

// Overwrites a password's characters where the string holds them, and empties it.
void wipe(std::string& text);

// The first line of the file without its line end. "" with `problem` set
// when the file cannot be read, holds no password or one longer than 10
// characters; a refused line is wiped.
std::string read_password_file(const std::string& file, std::string& problem);

}  // namespace tools
