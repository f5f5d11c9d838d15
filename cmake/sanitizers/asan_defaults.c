/* ASan's defaults for every program of the sanitizer build; ASAN_OPTIONS
 * still overrides them.
 *
 * LLVM, which pocl loads to compile OpenCL programs, installs its own
 * alternate signal stack on the thread that creates an OpenCL context (the
 * bokeh engine's texture thread). When that thread ends, ASan unmaps the
 * stack it finds as if it were its own and aborts ("unable to unmap"), so
 * ASan keeps off the alternate stack. */
const char* __asan_default_options(void);

const char* __asan_default_options(void)
{
    return "use_sigaltstack=0";
}
