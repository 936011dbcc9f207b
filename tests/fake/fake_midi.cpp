// fake placeholder
