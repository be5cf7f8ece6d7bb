/*
 * Keeps the scripted user's checks and observations in lists, in the order they are made, and
 * prints them as comma-separated JSON members for the closing report. Expect also echoes each
 * check to stderr at once, and Shot numbers screenshots across the whole run.
 */
#include "user_report.h"

#include <utility>
#include <vector>

#include <windows.h>

#include "json_lines.h"
#include "user_input.h"

namespace {

struct Check {
    std::string name;
    bool ok;
    std::string detail;
};

std::vector<Check> Checks;
std::vector<std::pair<std::string, std::string>> Observations;
std::string ShotFolder;
int ShotCount;

}  // namespace

void Expect(const std::string& name, bool ok, const std::string& detail) {
    Checks.push_back({name, ok, detail});
    fprintf(stderr, "hexeditor: %s %s%s%s\n", ok ? "ok  " : "FAIL", name.c_str(), detail.empty() ? "" : ": ",
            detail.c_str());
}

void Observe(const std::string& name, const std::string& value) { Observations.push_back({name, value}); }

void ShotsInto(const std::string& folder) { ShotFolder = folder; }

void Shot(const std::string& name) {
    if (ShotFolder.empty()) return;
    Sleep(300);  // let the windows paint
    char number[8];
    // The number counts up over the run and spaces become dashes: the third shot named "context
    // menu" is saved as 03-context-menu.bmp, and a failed save is recorded as a failed check.
    snprintf(number, sizeof number, "%02d-", ++ShotCount);
    std::string file = name;
    for (char& c : file)
        if (c == ' ') c = '-';
    if (!SaveScreen(ShotFolder + "\\" + number + file + ".bmp")) Expect("screenshot " + name, false);
}

void WriteChecks(FILE* out) {
    // No separator goes before the first member, and no brackets are written: the caller wraps
    // these members in the report's array.
    const char* separator = "";
    for (const Check& c : Checks) {
        fprintf(out, "%s{\"name\": %s, \"ok\": %s, \"detail\": %s}", separator, JsonString(c.name).c_str(),
                c.ok ? "true" : "false", JsonString(c.detail).c_str());
        separator = ", ";
    }
}

void WriteObservations(FILE* out) {
    const char* separator = "";
    for (const auto& o : Observations) {
        fprintf(out, "%s%s: %s", separator, JsonString(o.first).c_str(), JsonString(o.second).c_str());
        separator = ", ";
    }
}
