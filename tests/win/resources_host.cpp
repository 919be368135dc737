// An empty program that carries the installer's resources, so that they can
// be read back from a built executable even where the installer itself is not
// built.
int main() { return 0; }
