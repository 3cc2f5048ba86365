// Screenshots: a page as an 8-bit indexed PNG whose pixel values are the
// colour numbers, with the game's palette.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

bool WritePagePng(const std::string& path, int page);
bool WriteIndexedPng(const std::string& path, const std::uint8_t* pixels, int width, int height);

// Reads an indexed PNG written by WriteIndexedPng (for tests).
bool ReadIndexedPng(const std::string& path, std::vector<std::uint8_t>& pixels, int& width, int& height);
