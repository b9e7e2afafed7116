#include "program/app/morvesk.h"

int main() { morvesk::Run(); }
