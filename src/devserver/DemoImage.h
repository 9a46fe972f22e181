// DemoImage: small generated PNG pictures for the demo shop's goods and for push
// message attachments, so the dev server ships no binary files.
//
// Stateless; any thread may call it.
#pragma once

#include <string>

namespace norva::devserver {

// A width x height RGB picture in a colour picked by `seed`, with a lighter band
// so that two pictures side by side are told apart. PNG bytes.
std::string demoPng(unsigned seed, unsigned width = 320, unsigned height = 200);

}  // namespace norva::devserver
