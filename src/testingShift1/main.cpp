// Entry point; the run itself is being written.
int main() { return 1; }
