// Where the command looks for templates: every templates folder, in order.
// A folder named with --templates or FIELDSCOPE_TEMPLATES is the only one;
// otherwise the user's own folder comes before the installed one. Naming a
// template (-t), detecting one and listing them all search every folder the
// same way; the module then sees the one folder that holds the template.
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

#include "template_detection.h"

// The folders to search, in order. `only` is what --templates gave, else
// FIELDSCOPE_TEMPLATES, else empty; when it is not a folder, the result is
// empty and `problem` says why, naming it as given. Missing default
// folders are left out.
std::vector<TemplateFolder> TemplateFoldersInOrder(const std::string& only, std::string& problem);

// The templates of every folder: every regular file below it, except inside
// Include folders. FIFOs, devices and sockets are passed over; a folder
// reached a second time (through a link) is not entered again. Each
// folder's templates come sorted by name, ignoring case; the folders in
// their order.
std::vector<TemplateEntry> FindTemplates(const std::vector<TemplateFolder>& folders);

// The template -t names: a path (holding a "/"), or the name or file name of
// a template, the first found in folder order. Empty with `problem` set
// when there is none or the path is not a regular file.
std::string ResolveTemplate(const std::vector<TemplateEntry>& entries, const std::string& wanted, std::string& problem);

// The folder the module is to see for a template: the one it lies in, else
// the last one searched, the installed one when there are two (so that a
// template given as a path still has an Include folder).
std::string FolderOf(const std::vector<TemplateFolder>& folders, const std::string& templatePath);

// Lua's package.path over every folder's Include, in folder order.
std::string IncludePath(const std::vector<TemplateFolder>& folders);

// --list: each template's name, origin (when there are several folders),
// description and signature lines, sorted by name; with `verbose`, its path
// and the parameters it reads too.
void ListTemplates(FILE* out, const std::vector<TemplateFolder>& folders, const std::vector<TemplateEntry>& entries,
                   bool verbose);

// The remembered template from the settings file, empty when none.
std::string RememberedTemplate();
