// What the scripted user checked and saw, reported in the run's closing
// JSON object, and the screenshots it took.
#pragma once

#include <stdio.h>

#include <string>

// A check: reported at once on stderr, and in "checks".
void Expect(const std::string& name, bool ok, const std::string& detail = "");
// Something the rig compares with what it laid out, in "observed".
void Observe(const std::string& name, const std::string& value);
// The screen, as NN-NAME.bmp in `folder` (none when empty).
void ShotsInto(const std::string& folder);
void Shot(const std::string& name);

void WriteChecks(FILE* out);
void WriteObservations(FILE* out);
