// A module that the loader's tests load by name.
extern "C" __attribute__((visibility("default"))) int VqProbeAnswer() { return 42; }
