// TEMPORARY placeholder until the tools land.
int main() { return 0; }
