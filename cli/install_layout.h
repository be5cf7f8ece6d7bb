// Where the command finds its pieces. In the build tree everything lies in
// one folder beside the program; an installed command finds them relative
// to its bin/ folder: lib/fieldscope/ and share/fieldscope/templates/.
#pragma once

#include <string>

// The folder holding the running program.
std::string ProgramFolder();

// The module's shared object.
std::string ModulePath();

// The templates that come with the command: LuaScripts/Fieldscope beside
// the program (the build tree), else the installed share/ folder.
std::string InstalledTemplatesFolder();

// The user's own templates: $XDG_DATA_HOME/fieldscope/templates, by default
// ~/.local/share/fieldscope/templates; empty without a home.
std::string UserTemplatesFolder();

bool IsDirectory(const std::string& path);
bool IsFile(const std::string& path);
