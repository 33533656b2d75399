<textarea>%%abook%%</textarea>
%%tolist%%
%%show_item%%
%%quote_body%%
%%quote_sbody%%
