// What --version prints: the command's version and the version that the
// module it loads reports in its information record. Both come from the
// project's one version number, so they differ only when the module beside
// the command is from another build.
#pragma once

#include <stdio.h>

// Returns the exit status: 0, also when the module cannot be loaded (that is
// said on the second line).
int PrintVersion(FILE* out);
