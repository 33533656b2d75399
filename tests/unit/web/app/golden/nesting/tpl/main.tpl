%%set%%A%%1%%
%%set%%B%%1%%
%%include%%cond.inc%%
%%set%%B%%%%
%%include%%cond.inc%%
%%set%%A%%%%
%%include%%cond.inc%%
%%set%%v%%abc%%
%%ifequal%%v%%abc%%eq %%else%%ne %%endif%%
%%ifnequal%%v%%abc%%ne %%else%%eq %%endif%%
%%ifinstr%%v%%b%%in %%endif%%%%ifninstr%%v%%z%%notin %%endif%%%%ifinstr%%v%%%%empty-in %%endif%%
%%ifdef%%nothing%%
skipped %%ifdef%%v%% deeper %%else%% still skipped %%endif%%
%%else%%
shown
%%endif%%
%%endif%% after a stray endif
