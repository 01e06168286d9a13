// The formula machinery's module-wide state, one copy per thread, with the
// storage class tavrin.h declares it with.
#include "tavrin.h"

#if defined(__GNUC__)
#  define THREAD_STATE __thread
#else
#  define THREAD_STATE thread_local
#endif

extern "C" {
THREAD_STATE char form[80];
THREAD_STATE double stack[40];
THREAD_STATE int32_t stackptr;
THREAD_STATE double xa;
THREAD_STATE double ya;
THREAD_STATE double da;
THREAD_STATE double v;
}
