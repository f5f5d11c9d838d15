/* The kernel's memory and string functions are the C library's here. */
#ifndef KAPI_LINUX_STRING_H
#define KAPI_LINUX_STRING_H

#include <string.h>

#endif
