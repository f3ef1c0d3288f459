// SPDX-License-Identifier: MIT
// The program's entry through the C library's own start files, for builds
// that link its run-time anyway (the sanitizers').
extern "C" int t0225_selfcheck_run(int argc, char** argv);

int main(int argc, char** argv) { return t0225_selfcheck_run(argc, argv); }
