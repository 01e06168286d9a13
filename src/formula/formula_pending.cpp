// Placeholder until the formula preparation lands: renders nothing.
#include "tavrin.h"

extern "C" void formula(render_params*) {}
