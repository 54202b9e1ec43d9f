#include "app/app.h"

int main(int argc, char** argv) { return lumodesk::app::Main(argc, argv); }
