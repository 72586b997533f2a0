# Embeds the web export as a compressed lookup table (filled in by its own change).
function(kestrova_attach_generated target)
endfunction()
