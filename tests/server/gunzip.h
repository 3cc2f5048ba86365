// A gzip stream inflated, as a client that asked for gzip reads it.
#pragma once

#include <string>

// The bytes it holds; "not gzip" when it is none or is cut short.
std::string Gunzip(const std::string& bytes);
