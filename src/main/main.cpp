#include "main/startup.h"

int main(int argc, char** argv) { return brivaloMain(argc, argv); }
