// Host of the tests' precompiled headers; it is never run.
int main() { return 0; }
