/*
 * Module parameters: each registers itself when the module is loaded, and
 * kapi_param_write()/kapi_param_read() stand for writing and reading its file
 * under /sys/module/<module>/parameters.
 */
#ifndef KAPI_LINUX_MODULEPARAM_H
#define KAPI_LINUX_MODULEPARAM_H

#include <linux/types.h>

struct kernel_param;

struct kernel_param_ops {
	int (*set)(const char *val, const struct kernel_param *kp);
	int (*get)(char *buffer, const struct kernel_param *kp);
};

struct kernel_param {
	const char *name;
	const struct kernel_param_ops *ops;
	u16 perm;
	void *arg;
};

void kapi_register_param(const struct kernel_param *kp);

extern const struct kernel_param_ops param_ops_uint;

#define module_param_cb(name, ops, argp, perm)				\
	static const struct kernel_param __param_##name =		\
		{ #name, ops, perm, argp };				\
	__attribute__((constructor)) static void __param_add_##name(void) \
	{								\
		kapi_register_param(&__param_##name);			\
	}

#define module_param(name, type, perm) \
	module_param_cb(name, &param_ops_##type, &name, perm)

#endif
