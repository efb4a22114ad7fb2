// Compiled only so that its target builds the precompiled header of one flag
// family (cmake/MirnPrecompiledHeaders.cmake); it defines nothing.
