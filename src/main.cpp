/*
 * Passes the command line to gorv::runMain, whose result becomes the exit status.
 */
#include "app/app.hpp"

int main(int argc, char** argv) {
  return gorv::runMain(argc, argv);
}
