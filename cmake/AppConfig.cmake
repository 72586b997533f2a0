# Embeds the application configuration document (filled in by its own change).
