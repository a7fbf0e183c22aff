/* The shared library's own translation unit: every symbol comes from the layer archives. */
typedef int kel_shared_library_unit;
