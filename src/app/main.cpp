// Varnolt: sends one prepared message to a list of recipients.
#include "gui/run_program.h"

int main(int argc, char** argv) {
    return varnolt::RunProgram(argc, argv);
}
