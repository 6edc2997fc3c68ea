// The empty process of a run of colsum: colsum's own compiled object (its myArray, its weak main
// overridden here), linked as colsum is, so that it starts and exits as colsum does, with the
// Matrix untouched. What it costs is a run of colsum's start-up and exit, before any page of
// the Matrix is mapped.

int main() { return 0; }
