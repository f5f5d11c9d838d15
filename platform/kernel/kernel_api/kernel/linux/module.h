/*
 * Module entry points for a module loaded with dlopen: kapi_module_load()
 * calls the init function, kapi_module_unload() the exit function.
 */
#ifndef KAPI_LINUX_MODULE_H
#define KAPI_LINUX_MODULE_H

#include <linux/moduleparam.h>

#define __init
#define __exit

#define module_init(fn) \
	int kapi_module_init(void) __attribute__((alias(#fn)))
#define module_exit(fn) \
	void kapi_module_exit(void) __attribute__((alias(#fn)))

/* An exported symbol is one of the library's own: kapi_module_symbol() finds it. */
#define EXPORT_SYMBOL_GPL(sym) extern int kapi_module_info

/* Module information lives in the .ko only. */
#define MODULE_LICENSE(text) extern int kapi_module_info
#define MODULE_DESCRIPTION(text) extern int kapi_module_info

#endif
