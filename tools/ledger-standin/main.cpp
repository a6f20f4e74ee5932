// Stand-in ledger server: placeholder until the server commands are written.
int main() { return 0; }
