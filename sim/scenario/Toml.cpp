// The TOML parser, compiled once: every other user of <toml++/toml.h> sees
// its declarations only (TOML_HEADER_ONLY=0, set by the build), instead of
// compiling the whole parser again under the sanitizers.
#define TOML_IMPLEMENTATION
#include <toml++/toml.h>
