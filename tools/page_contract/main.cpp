// Writes the names the desktop page shares with the program, from the
// program's own tables, to the file given (standard output without one).

#include <fstream>
#include <iostream>
#include <string>

#include "app/page_contract/page_contract.h"

int main(int argc, char** argv) {
  const std::string json = mirn::app::page_contract_json();
  if (argc < 2) {
    std::cout << json;
    return std::cout.good() ? 0 : 1;
  }
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file << json;
  file.close();
  if (!file) {
    std::cerr << "cannot write " << argv[1] << '\n';
    return 1;
  }
  return 0;
}
