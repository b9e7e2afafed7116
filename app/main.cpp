#include "app/morvesk.h"

int main() { morvesk::Run(); }
