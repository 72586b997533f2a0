self.__BUILD_MANIFEST = { sortedPages: ["/", "/404", "/avatar-overlay"] };
self.__BUILD_MANIFEST_CB && self.__BUILD_MANIFEST_CB();
