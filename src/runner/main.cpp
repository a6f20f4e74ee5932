// The desktop runner: placeholder until the window host is written.
int main() { return 0; }
