// The product's name, version and build as the pages and the -version line show them.
#pragma once

constexpr const char* product_name = "Quorbane";
constexpr const char* product_version = "2.8e";
constexpr const char* product_build = "01";
