#include "tool.h"

int main(int argc, char** argv) { return zq::cli::RunTool(argc, argv); }
