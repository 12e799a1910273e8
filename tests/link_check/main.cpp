// Linked with every object of one layer's library and only the layers below
// it: a call that runs up a layer finds no definition, and the link fails.
int main() { return 0; }
