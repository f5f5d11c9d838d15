// The shared library's body comes whole from the engine archive; the linker
// version script keeps the rtb C interface as its only exported symbols.
