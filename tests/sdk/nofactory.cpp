// A library named like the scanner SDK that lacks its factory.
extern "C" int NotTheFactory(void) {
    return 42;
}
