#pragma once

namespace quillow::update {
} // namespace quillow::update
