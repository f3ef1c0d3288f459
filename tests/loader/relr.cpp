// Pointers to the library's own data: relative relocations, which
// -z pack-relative-relocs packs into DT_RELR.

static int t0225_a;
static int t0225_b;
int* t0225_pointers[] = {&t0225_a, &t0225_b};
