// Entry point of the quorvel program.
int main() { return 0; }
