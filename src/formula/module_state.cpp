// The formula machinery's module-wide state, one copy per thread.
#include "tavrin.h"

extern "C" {
TAVRIN_THREAD_LOCAL char form[80];
TAVRIN_THREAD_LOCAL double stack[40];
TAVRIN_THREAD_LOCAL int32_t stackptr;
TAVRIN_THREAD_LOCAL double xa;
TAVRIN_THREAD_LOCAL double ya;
TAVRIN_THREAD_LOCAL double da;
TAVRIN_THREAD_LOCAL double v;
}
