// Varnolt: sends one prepared message to a list of recipients.
#include "app/lifecycle_qt.h"

int main(int argc, char** argv) {
    return varnolt::RunProgram(argc, argv);
}
