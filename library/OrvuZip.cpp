// The shared library that hosts load. Its exports are declared in orvuzip.h.
